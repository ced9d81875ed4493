/*
 * Turns an AboutInfo into Qt strings and URLs for the About window and opens the notices file on
 * request; nothing changes after construction, so the properties need no change signal.
 */
#include "Vistagon/Desktop/AboutViewModel.h"

#include <QDesktopServices>

#include "Vistagon/Desktop/QtText.h"

namespace vistagon {

AboutViewModel::AboutViewModel(AboutInfo info, std::optional<std::filesystem::path> icon, QObject* parent)
    : QObject(parent), info_(std::move(info)), icon_(std::move(icon)) {}

QString AboutViewModel::productName() const { return qtText(AboutInfo::productName); }
QString AboutViewModel::versionLine() const { return qtText(info_.versionLine); }
QString AboutViewModel::creditsHeading() const { return qtText(info_.creditsHeading); }
QString AboutViewModel::credits() const { return qtText(info_.credits); }
QString AboutViewModel::copyright() const { return qtText(info_.copyright.value_or("")); }

// An empty URL stands for no icon.
QUrl AboutViewModel::iconSource() const { return icon_ ? QUrl::fromLocalFile(qtPath(*icon_)) : QUrl(); }

void AboutViewModel::openNotices() const {
    // A file that cannot be opened is the desktop's to tell of.
    if (info_.notices)
        QDesktopServices::openUrl(QUrl::fromLocalFile(qtPath(*info_.notices)));
}

}  // namespace vistagon
