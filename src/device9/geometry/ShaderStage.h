#pragma once

// The device side of programmable vertex processing: a validated vs_1_1
// program, compiled for the outputs the device reads (oPos, oD0, oFog, oT0),
// run over all of a draw's vertices where the draw's word columns hold them;
// its outputs feed the same clipper and rasteriser as the fixed-function
// path.

#include "device9/Pipeline.h"

#include <memory>
#include <string>
#include <vector>

namespace device9 {

class ShaderRunner {
public:
    virtual ~ShaderRunner() = default;
    // Runs the program for the job's vertices [first, first + count);
    // without `alphaAndTexture` the diffuse alpha and the texture
    // coordinates are left as they were (nothing reads them).
    virtual void Run(const GeometryJob& job, PostVertices& out,
                     bool alphaAndTexture = true) const = 0;
    // The usage and usage index declared for input register v# (false: not
    // declared).
    virtual bool InputUsage(int reg, BYTE* usage, BYTE* index) const = 0;
};

// Validates a token stream and prepares it for running; null with `error`
// set when the stream is malformed. `tokenCount` receives the length of the
// stream up to and including its end token.
std::shared_ptr<ShaderRunner> CreateShaderRunner(const DWORD* tokens, size_t* tokenCount,
                                                 std::string* error);

} // namespace device9
