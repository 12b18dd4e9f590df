#pragma once

#include <vector>

class QWidget;

// The window's pixel layout was drawn for a narrow 8-point font. Fonts here
// run wider, so captions are given the width their text needs, and where a
// caption would then run under the next column, that column and every one
// after it move right.
namespace CaptionFit {

// Widens every label, check box and button among the widgets to its text.
void widenToText(const std::vector<QWidget *> &widgets);

// Columns of one group, left to right; each holds the controls that start at
// its left edge. Returns how far the last column moved right.
int separateColumns(const std::vector<std::vector<QWidget *>> &columns, int gap);

} // namespace CaptionFit
