// Pictures of the windows under test, for a person to look at: written to
// the folder named by ZV_KEEP_SHOTS when it is set, and nowhere otherwise.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdlib>

inline void KeepShot(QWidget* window, const QString& name) {
    const char* folder = std::getenv("ZV_KEEP_SHOTS");
    if (!folder || !*folder || !window) return;
    window->grab().toImage().save(QString::fromLocal8Bit(folder) + "/" + name + ".png");
}
