// The plug-in script text: set by the hidden script command and read,
// without a lock, by plug-ins comparing files on worker threads and by the
// content comparison. Every text published stays alive for the whole run,
// so a pointer read once never dangles.
#pragma once

#include <string>

// Keeps a copy of text for the run and makes it the current text; returns it.
const char* PublishPluginScriptText(const std::string& text);
// No current text any more (the published copies stay alive).
void ClearPluginScriptText();
// The current text; nullptr while none is set.
const char* PluginScriptText();
