// A module's GenApi description as its port's first URL names it, fetched
// with genapi-port's fetch over this tool's producer.
#ifndef GENTL_GRAB_DESCRIPTION_H
#define GENTL_GRAB_DESCRIPTION_H

#include "Producer.h"

#include <genapi-port/Description.h>

namespace grab {

using genapiport::Description;
using genapiport::DescriptionUrl;

// The producer's port functions; a failed call throws GenTLError with the
// producer's text.
genapiport::PortFunctions portFunctions(const Producer& producer);

// URL 0 of the port, then one GCReadPort of its whole length. Throws
// ToolError when the port has no URL or the document cannot be read.
Description fetchDescription(const Producer& producer, PORT_HANDLE port);

} // namespace grab

#endif
