/*
 * Adapts genapiport's description fetch to this tool by routing its call checks through Producer
 * and turning its errors into ToolError.
 */
#include "Description.h"

namespace grab {

genapiport::PortFunctions portFunctions(const Producer& producer)
{
    genapiport::PortFunctions functions = genapiport::portFunctions(producer);
    // The lambda keeps a reference, so the producer must outlive the returned functions.
    functions.check = [&producer](GC_ERROR code, const char* function) {
        producer.check(code, function);
    };
    return functions;
}

Description fetchDescription(const Producer& producer, PORT_HANDLE port)
{
    try {
        return genapiport::fetchDescription(portFunctions(producer), port);
    } catch (const genapiport::Error& error) {
        throw ToolError(error.what());
    }
}

} // namespace grab
