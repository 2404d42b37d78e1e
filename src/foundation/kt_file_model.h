#pragma once
// One entry of a folder listing: the folder that holds it, its name, and the display values
// derived from the entry on disk. The full path, the type key, the type label, the plain details
// line and the watched flag are computed on every read; every other value is computed on its
// first read and kept for the record's life (never refreshed, also after setFileName).
// Created and read on the main thread only.

#include <optional>
#include <string>

#include "platform/ui/attributed_string.h"

class KTFileModel {
public:
    KTFileModel(std::string filePath, std::string fileName);

    const std::string& filePath() const { return filePath_; }
    const std::string& fileName() const { return fileName_; }
    void setFileName(std::string fileName) { fileName_ = std::move(fileName); }

    // Computed on every read.
    std::string filePathWithFileName() const;
    std::string fileType() const;          // a type key of constants.h
    std::string fileTypeString() const;    // the English type label
    std::string fileDetailedText() const;  // creation date, two blanks, size
    bool isWatched() const;

    // Computed on first read, then kept.
    bool isDirectory() const;
    const std::string& fileIconImage() const;
    const std::string& fileDuration() const;
    const std::string& fileSize() const;
    const std::string& fileCreationDate() const;
    const std::string& fileSubtitle() const;
    const platform::ui::AttributedString& fileDetailedAttrText() const;
    const std::string& isWatchedString() const;
    void setIsWatchedString(std::string watched) { isWatchedString_ = std::move(watched); }

    // The text value named by key ("fileName", "fileSize", "fileType", or the name of any other
    // text value above); nothing for an unknown name.
    std::optional<std::string> valueForKey(const std::string& key) const;

private:
    std::string filePath_;
    std::string fileName_;
    mutable std::optional<bool> isDirectory_;
    mutable std::optional<std::string> fileIconImage_;
    mutable std::optional<std::string> fileDuration_;
    mutable std::optional<std::string> fileSize_;
    mutable std::optional<std::string> fileCreationDate_;
    mutable std::optional<std::string> fileSubtitle_;
    mutable std::optional<platform::ui::AttributedString> fileDetailedAttrText_;
    mutable std::optional<std::string> isWatchedString_;
};
