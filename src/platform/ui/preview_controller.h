#pragma once
// The document preview: a full-screen controller that shows the items its data source gives
// (count, item at index), starting at the current index, with next and previous and a Done
// button. PDF pages through QtPdf, rendered off the main thread as they come into view; images
// through Qt's image readers (animated GIFs play, very large images are read scaled down);
// plain text in the encoding its byte-order mark names (else UTF-8, Arabic Windows, Latin-1);
// CSV as a table whose cells each read in their own direction; HTML without scripts and without
// fetching anything; rtf and the office and iWork formats converted to PDF by LibreOffice in the
// background under the progress overlay, which covers the page and leaves the bars in reach, the
// conversion stopped when the item is left or the preview closed (Done or Escape). Text past a
// size limit is cut at a line's end, and the page says so. What cannot be shown gets a page that
// names the file and says so.

#include <QPointer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/url.h"
#include "platform/dispatch/worker.h"
#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"

class QScrollArea;
class QStackedLayout;

namespace platform::ui {

class PreviewController;

// Held weakly: the preview never keeps its source alive.
class PreviewControllerDataSource {
public:
    virtual ~PreviewControllerDataSource() = default;
    virtual int numberOfPreviewItemsInPreviewController(PreviewController& controller) = 0;
    virtual platform::URL previewItemAtIndex(PreviewController& controller, int index) = 0;
};

class PreviewController : public ViewController {
public:
    enum class Kind { none, pdf, image, animation, text, table, html, converting, unavailable };

    PreviewController();
    ~PreviewController() override;

    void setDataSource(std::weak_ptr<PreviewControllerDataSource> source) { dataSource_ = std::move(source); }
    int currentPreviewItemIndex() const { return current_; }
    void setCurrentPreviewItemIndex(int index);
    // Asks the data source again and shows the current item.
    void reloadData();

    // As the user would: the bar's buttons.
    void showNextItem();
    void showPreviousItem();
    void tapDone();

    // What is shown now, for tests and the bar.
    Kind shownKind() const { return kind_; }
    std::string shownPath() const { return path_; }
    int shownPageCount() const { return pages_; }
    std::string shownText() const;

    void loadView() override;
    void viewDidAppear(bool animated) override;

    // Text and tables are read whole up to this many bytes; past it the page says how much it shows.
    static constexpr std::int64_t kTextLimit = std::int64_t(32) << 20;

    // Which kind a file is shown as, by its extension (and its content for images).
    static Kind kindForPath(const std::string& path);

private:
    void showCurrent();
    void showPdf(const std::string& path);
    void showImage(const std::string& path);
    void showText(const std::string& path);
    void showTable(const std::string& path);
    void showHtml(const std::string& path);
    void convertAndShow(const std::string& path);
    void showUnavailable(const std::string& reason);
    // Stops the conversion started for the item shown, if one runs, and takes its overlay away.
    void cancelConversion();
    void setContent(QWidget* content, Kind kind);
    int count();

    std::weak_ptr<PreviewControllerDataSource> dataSource_;
    int current_ = 0;
    Kind kind_ = Kind::none;
    std::string path_;
    std::string text_;
    int pages_ = 0;
    unsigned generation_ = 0;
    std::shared_ptr<std::atomic<bool>> conversionCancelled_;
    // Whether the overlay on show is this preview's, put up while its document is converted.
    bool showsOverlay_ = false;
    QPointer<Label> titleLabel_;
    QPointer<Label> positionLabel_;
    QPointer<Button> doneButton_;
    QPointer<Button> nextButton_;
    QPointer<Button> previousButton_;
    QPointer<QWidget> contentHost_;
    QPointer<QWidget> content_;
    // Converts documents, one after another; destroyed first, which stops the running one.
    dispatch::Worker conversionWork_{"com.Pellamo.preview.conversion"};
};

}  // namespace platform::ui
