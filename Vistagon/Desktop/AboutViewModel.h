#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include "Vistagon/Core/AboutInfo.h"

namespace vistagon {

/// The About window's texts as Qt properties, read from an `AboutInfo` made when the window is built.
class AboutViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString productName READ productName CONSTANT)
    Q_PROPERTY(QString versionLine READ versionLine CONSTANT)
    Q_PROPERTY(QString creditsHeading READ creditsHeading CONSTANT)
    Q_PROPERTY(QString credits READ credits CONSTANT)
    Q_PROPERTY(bool hasNotices READ hasNotices CONSTANT)
    Q_PROPERTY(QString copyright READ copyright CONSTANT)
    Q_PROPERTY(bool hasCopyright READ hasCopyright CONSTANT)
    Q_PROPERTY(QUrl iconSource READ iconSource CONSTANT)

public:
    /// `icon` is the application's icon file, when there is one.
    AboutViewModel(AboutInfo info, std::optional<std::filesystem::path> icon, QObject* parent = nullptr);

    QString productName() const;
    QString versionLine() const;
    QString creditsHeading() const;
    QString credits() const;
    bool hasNotices() const { return info_.notices.has_value(); }
    QString copyright() const;
    bool hasCopyright() const { return info_.copyright.has_value(); }
    QUrl iconSource() const;

    /// Opens the notices file with the desktop's program for it.
    Q_INVOKABLE void openNotices() const;

private:
    AboutInfo info_;
    std::optional<std::filesystem::path> icon_;
};

}  // namespace vistagon
