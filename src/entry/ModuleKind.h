// Position of a module in the GenTL module order; the port information of a
// camera port depends on the kind of handle it was reached through.
#pragma once

namespace qz {

enum class ModuleKind : int {
    System = 0,
    Interface = 1,
    Device = 2,
    DataStream = 3,
    Buffer = 4,
    RemoteDevice = 5,
};

} // namespace qz
