// The XML form of a parameter list: one element per item below an element
// chain such as "zv_settings\rules".
#pragma once

#include "zvParamList.h"

#include <istream>
#include <ostream>
#include <string>

// Writes a new document holding the list under the element chain of
// elementPath (components split at "\" and "/"). Raises EParameterListError
// before writing anything for an empty path or lists nested deeper than
// MaxParameterListDepth.
void SaveParameterListXML(const TParameterList& list, std::ostream& stream, const std::string& elementPath);

// Reads the document and appends the items found under the element chain
// (the first component stands for the document element whatever its name).
// Raises EParameterListError when the document cannot be parsed or a path
// element is missing (before any item is added), and "Syntax Error" for lists
// nested deeper than MaxParameterListDepth.
void LoadParameterListXML(TParameterList& list, std::istream& stream, const std::string& elementPath);
