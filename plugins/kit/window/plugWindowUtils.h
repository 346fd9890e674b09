// The plug-ins' window helpers: fonts between their stored text and Qt,
// window placement kept in the host's settings and the two side headers.
#pragma once

#include "plugUtils.h"
// The program's stack of busy cursors serves the plug-ins too.
#include "zvWindowHelpers.h"

#include <QFont>
#include <QRect>

#include <string>
#include <vector>

class QMimeData;
class QPainter;
class QWidget;

QFont DescToFont(const TFontDesc& desc);
TFontDesc FontToDesc(const QFont& font, uint32_t color = 0);

// "left,top,right,bottom,show,flags,ppi" of the window's normal placement.
std::string GetViewerPos(const QWidget& form);
// Ignored for a text with a blank or from a screen of another density;
// centre > 0 centres the window on that x.
void SetViewerPos(QWidget& form, const std::string& text, int centre);
// "ViewerPos" of the section through the host's settings store.
void RestoreViewerWindow(const TSettingsServicesRec* services, const std::string& section, QWidget& form);
// Not for a minimised window: its normal place stays as saved.
void SaveViewerWindow(const TSettingsServicesRec* services, const std::string& section, const QWidget& form);

// The left and right file names above the two halves; focusedSide 1 or 2
// highlights that cell, 0 none. Names too long for their cell lose their
// middle.
void DrawSideHeaders(QPainter& painter, const QRect& client, int leftOffset, int width, int focusedSide,
                     const std::string& left, const std::string& right);

// The local files of a drop, at most most of them, in their order.
std::vector<std::string> DroppedFiles(const QMimeData& mime, size_t most);
