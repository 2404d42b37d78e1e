/*
 * Draws the application's icons in code and hands out images and scaled pixmaps. Each name maps
 * through a static table to a drawing function that paints on a 96 x 96 canvas in one ink colour
 * and round-capped line style. Image::named strips a ".png" suffix, draws the icon once into a
 * transparent canvas and keeps it in a cache for reuse. pixmap then scales the pixels to the
 * requested logical size at the device pixel ratio and, for template images, repaints every opaque
 * pixel in the tint.
 */
#include "platform/ui/image.h"

#include <QHash>
#include <cstring>
#include <QPainter>
#include <QPainterPath>
#include <functional>
#include <map>

namespace platform::ui {

namespace {

constexpr int kSide = 96;  // every icon is drawn on a 96 x 96 canvas
const QColor kInk(0x3a, 0x3a, 0x3c);

using Drawer = std::function<void(QPainter&)>;

// Round caps and joins give every stroke the same soft ends, whatever its width.
QPen inkPen(qreal width = 6) { return QPen(kInk, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// A page with a folded corner, the base of every file icon.
void page(QPainter& p) {
    QPainterPath path;
    path.moveTo(22, 8);
    path.lineTo(58, 8);
    path.lineTo(76, 26);
    path.lineTo(76, 88);
    path.lineTo(22, 88);
    path.closeSubpath();
    p.setPen(inkPen());
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    // The fold: a short vertical and horizontal stroke closing the triangle cut off the page's
    // top-right corner.
    p.drawPolyline(QPolygonF({QPointF(58, 8), QPointF(58, 26), QPointF(76, 26)}));
}

// A page with a short tag written across it (PDF, DOC, ...).
Drawer taggedPage(const char* tag) {
    return [tag](QPainter& p) {
        page(p);
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setBold(true);
        // Four-letter tags such as "HTML" get a smaller size, 15 pixels instead of 19, so they fit
        // the page's width.
        f.setPixelSize(std::strlen(tag) > 3 ? 15 : 19);
        p.setFont(f);
        p.setPen(kInk);
        p.drawText(QRectF(14, 44, 70, 30), Qt::AlignCenter, QString::fromLatin1(tag));
    };
}

void folder(QPainter& p) {
    QPainterPath path;
    path.moveTo(8, 24);
    path.lineTo(36, 24);
    path.lineTo(44, 32);
    path.lineTo(88, 32);
    path.lineTo(88, 80);
    path.lineTo(8, 80);
    path.closeSubpath();
    p.setPen(inkPen());
    p.drawPath(path);
    // The line across the body marks the front flap below the folder's tab.
    p.drawLine(QPointF(8, 42), QPointF(88, 42));
}

void video(QPainter& p) {
    page(p);
    p.setPen(inkPen(5));
    p.drawPolygon(QPolygonF({QPointF(40, 44), QPointF(62, 57), QPointF(40, 70)}));
}

void audio(QPainter& p) {
    page(p);
    p.setPen(inkPen(5));
    p.drawLine(QPointF(56, 40), QPointF(56, 68));
    p.drawLine(QPointF(56, 40), QPointF(66, 46));
    p.drawEllipse(QPointF(48, 68), 8, 6);
}

void image(QPainter& p) {
    p.setPen(inkPen());
    p.drawRoundedRect(QRectF(10, 18, 76, 60), 6, 6);
    p.drawEllipse(QPointF(32, 36), 6, 6);
    p.drawPolyline(QPolygonF({QPointF(14, 72), QPointF(38, 50), QPointF(54, 64), QPointF(66, 54), QPointF(84, 70)}));
}

void arrows(QPainter& p, bool outward) {
    p.setPen(inkPen());
    // Two diagonal arrows, pointing out of (expand) or into (contract) the centre.
    auto arrow = [&](QPointF tip, QPointF tail) {
        p.drawLine(tail, tip);
        // The arrowhead's strokes are a third of the shaft, run from the tip toward the tail along
        // each axis; for tip (16, 16) and tail (42, 42), d is about (8.7, 8.7), giving strokes to
        // (24.7, 16) and (16, 24.7).
        const QPointF d = (tail - tip) / 3.0;
        p.drawLine(tip, tip + QPointF(d.x(), 0));
        p.drawLine(tip, tip + QPointF(0, d.y()));
    };
    if (outward) {
        arrow(QPointF(16, 16), QPointF(42, 42));
        arrow(QPointF(80, 80), QPointF(54, 54));
    } else {
        arrow(QPointF(42, 42), QPointF(16, 16));
        arrow(QPointF(54, 54), QPointF(80, 80));
    }
}

void edit(QPainter& p) {
    p.setPen(inkPen());
    p.drawPolygon(QPolygonF({QPointF(20, 76), QPointF(24, 60), QPointF(64, 20), QPointF(76, 32), QPointF(36, 72)}));
    p.drawLine(QPointF(56, 28), QPointF(68, 40));
}

void done(QPainter& p) {
    p.setPen(inkPen(8));
    p.drawPolyline(QPolygonF({QPointF(18, 50), QPointF(40, 72), QPointF(80, 26)}));
}

void cross(QPainter& p) {
    p.setPen(inkPen(8));
    p.drawLine(QPointF(24, 24), QPointF(72, 72));
    p.drawLine(QPointF(72, 24), QPointF(24, 72));
}

void add(QPainter& p) {
    p.setPen(inkPen(8));
    p.drawLine(QPointF(48, 18), QPointF(48, 78));
    p.drawLine(QPointF(18, 48), QPointF(78, 48));
}

void download(QPainter& p) {
    p.setPen(inkPen());
    p.drawLine(QPointF(48, 12), QPointF(48, 62));
    p.drawPolyline(QPolygonF({QPointF(28, 44), QPointF(48, 64), QPointF(68, 44)}));
    p.drawPolyline(QPolygonF({QPointF(14, 66), QPointF(14, 84), QPointF(82, 84), QPointF(82, 66)}));
}

void settings(QPainter& p) {
    p.setPen(inkPen());
    for (int i = 0; i < 3; ++i) {
        const qreal y = 24 + i * 24;
        p.drawLine(QPointF(14, y), QPointF(82, y));
        // The white fill makes each knob cover the slider line running through it; the brush is
        // cleared so later lines stay unfilled.
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(i == 1 ? 62 : 34, y), 8, 8);
        p.setBrush(Qt::NoBrush);
    }
}

void wifi(QPainter& p) {
    p.setPen(inkPen());
    // drawArc takes angles in sixteenths of a degree: each arc starts at 45 degrees and spans 90,
    // centred at (48, 78), so the three arcs fan upward.
    for (int r : {16, 32, 48}) p.drawArc(QRectF(48 - r, 78 - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
    p.setBrush(kInk);
    p.drawEllipse(QPointF(48, 76), 5, 5);
}

void sort(QPainter& p) {
    p.setPen(inkPen());
    p.drawLine(QPointF(30, 16), QPointF(30, 80));
    p.drawPolyline(QPolygonF({QPointF(18, 28), QPointF(30, 16), QPointF(42, 28)}));
    p.drawLine(QPointF(66, 16), QPointF(66, 80));
    p.drawPolyline(QPolygonF({QPointF(54, 68), QPointF(66, 80), QPointF(78, 68)}));
}

void trash(QPainter& p) {
    p.setPen(inkPen());
    p.drawLine(QPointF(14, 24), QPointF(82, 24));
    p.drawPolyline(QPolygonF({QPointF(36, 24), QPointF(36, 14), QPointF(60, 14), QPointF(60, 24)}));
    p.drawPolygon(QPolygonF({QPointF(22, 24), QPointF(28, 84), QPointF(68, 84), QPointF(74, 24)}));
}

void copy(QPainter& p) {
    p.setPen(inkPen());
    p.drawRoundedRect(QRectF(16, 26, 46, 56), 4, 4);
    p.drawPolyline(QPolygonF({QPointF(32, 26), QPointF(32, 12), QPointF(80, 12), QPointF(80, 66), QPointF(62, 66)}));
}

void newFolder(QPainter& p) {
    folder(p);
    p.setPen(inkPen(5));
    p.drawLine(QPointF(48, 50), QPointF(48, 72));
    p.drawLine(QPointF(37, 61), QPointF(59, 61));
}

void queue(QPainter& p) {
    p.setPen(inkPen());
    for (int i = 0; i < 3; ++i) p.drawLine(QPointF(16, 26 + i * 22), QPointF(80, 26 + i * 22));
}

const std::map<std::string, Drawer>& drawers() {
    // Built on first use and kept for the process; keys carry no ".png" suffix.
    static const std::map<std::string, Drawer> table = {
        {"icon_folder", folder},
        {"icon_video", video},
        {"icon_audio", audio},
        {"icon_pdf", taggedPage("PDF")},
        {"icon_doc", taggedPage("DOC")},
        {"icon_ppt", taggedPage("PPT")},
        {"icon_excel", taggedPage("XLS")},
        {"icon_csv", taggedPage("CSV")},
        {"icon_rtf", taggedPage("RTF")},
        {"icon_html", taggedPage("HTML")},
        {"icon_plain_text", taggedPage("TXT")},
        {"icon_zip", taggedPage("ZIP")},
        {"icon_rar", taggedPage("RAR")},
        {"icon_image", image},
        {"icon_file", page},
        {"icon_expand", [](QPainter& p) { arrows(p, true); }},
        {"icon_contract", [](QPainter& p) { arrows(p, false); }},
        {"icon_edit", edit},
        {"icon_done", done},
        {"icon_cross", cross},
        {"icon_add", add},
        {"icon_download", download},
        {"icon_settings", settings},
        {"icon_wifi", wifi},
        {"icon_sort", sort},
        {"icon_delete", trash},
        {"icon_copy", copy},
        {"icon_new_folder", newFolder},
        {"icon_queue", queue},
    };
    return table;
}

std::string stripSuffix(std::string name) {
    // The size test keeps a bare ".png" from being stripped to an empty name; "icon_add.png"
    // becomes "icon_add".
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) name.resize(name.size() - 4);
    return name;
}

}  // namespace

Image Image::fromPicture(const media::Image& picture) {
    // The buffer must hold four bytes for every pixel; a 10 x 10 picture needs at least 400 bytes,
    // or a null image is returned.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.rgba.size() < static_cast<std::size_t>(picture.width) * picture.height * 4)
        return Image();
    return Image(
        QImage(picture.rgba.data(), picture.width, picture.height, picture.width * 4, QImage::Format_RGBA8888).copy());
}

bool Image::exists(const std::string& name) { return drawers().count(stripSuffix(name)) != 0; }

Image Image::named(const std::string& name) {
    // Holds each icon's drawing once it is drawn, for the life of the process; nothing is ever
    // removed.
    static QHash<QString, QImage> cache;
    const std::string key = stripSuffix(name);
    auto it = drawers().find(key);
    // An unknown name gives a default Image, null and with an empty name.
    if (it == drawers().end()) return {};
    const QString qkey = QString::fromStdString(key);
    if (!cache.contains(qkey)) {
        QImage img(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        it->second(p);
        p.end();
        cache.insert(qkey, img);
    }
    // Every copy from the cache shares the same QImage data, so two images named alike compare
    // equal under operator==; the name is set only on images made here.
    Image out(cache.value(qkey));
    out.name_ = key;
    return out;
}

QPixmap Image::pixmap(QSize size, const QColor& tint, qreal dpr) const {
    // A null image or an empty size gives a null pixmap.
    if (pixels_.isNull() || size.isEmpty()) return {};
    // The target is in device pixels: a 24 x 24 request at ratio 2 scales the 96 x 96 drawing to
    // 48 x 48.
    QImage scaled = pixels_.scaled(size * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (mode_ == ImageRenderingMode::alwaysTemplate) {
        QPainter p(&scaled);
        // SourceIn keeps each pixel's alpha and replaces its colour with the tint, so only opaque
        // and partly opaque pixels take it; other modes keep the drawn colours.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(scaled.rect(), tint);
    }
    // Setting the ratio makes the 48 x 48 pixmap paint at 24 x 24 logical pixels.
    scaled.setDevicePixelRatio(dpr);
    return QPixmap::fromImage(scaled);
}

}  // namespace platform::ui
