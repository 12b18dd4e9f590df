#pragma once

#include "LinkEvent.h"

#include <QString>

// The words the traffic record, its view and the audit log show for a link
// event. Nothing reads them back: whoever counts events takes the value.
QString linkEventWords(const LinkEvent &event);
