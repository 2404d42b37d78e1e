#pragma once
// The role of whoever receives a link accepted by the add-link sheet: called once the sheet has
// closed, with the sheet and the link text exactly as typed.
#include <string>

class AddDownloadViewController;

class AddDownloadViewControllerDelegate {
public:
    virtual ~AddDownloadViewControllerDelegate() = default;
    virtual void addDownloadViewControllerDidEnterLink(AddDownloadViewController& controller,
                                                       const std::string& link) = 0;
};
