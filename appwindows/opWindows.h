// The windows of an interactive operation run: "Working..." around the scan
// and the operation's own dialog, looked up by its DialogClass.
#pragma once

class QWidget;

// Installs the windows for TOpList::RunInteractive; the dialogs are owned by
// mainWindow. Main thread.
void InstallOperationWindows(QWidget* mainWindow);
void UninstallOperationWindows();
