#pragma once

// Runs a validated vertex shader over a small batch with every input and
// output bound, so that the fuzzers reach the interpreter too.

#include "vshader/ShaderProgram.h"

#include <cstddef>
#include <vector>

inline void RunShader(const vshader::ShaderProgram& program)
{
    using vshader::ShaderProgram;
    // An odd count, so that both the vector blocks and the remainder run.
    constexpr size_t kCount = 13;
    std::vector<float> inputs(ShaderProgram::kInputRegisters * 4 * kCount);
    for (size_t i = 0; i < inputs.size(); ++i)
        inputs[i] = float(int(i % 17) - 8) * 0.37f;
    std::vector<float> constants(96 * 4);
    for (size_t i = 0; i < constants.size(); ++i)
        constants[i] = float(int(i % 11) - 5) * 1.5f;
    std::vector<float> outputs((4 * 3 + 2 + 4 * ShaderProgram::kTexCoordOutputs) * kCount);

    ShaderProgram::Batch batch;
    batch.count = kCount;
    for (int r = 0; r < ShaderProgram::kInputRegisters; ++r)
        for (int k = 0; k < 4; ++k)
            batch.input[r][k] = &inputs[(size_t(r) * 4 + size_t(k)) * kCount];
    batch.constants = constants.data();
    batch.constantCount = 96;
    float* next = outputs.data();
    auto take = [&next] {
        float* out = next;
        next += kCount;
        return out;
    };
    for (int k = 0; k < 4; ++k) {
        batch.position[k] = take();
        batch.diffuse[k] = take();
        batch.specular[k] = take();
    }
    batch.fog = take();
    batch.pointSize = take();
    for (int t = 0; t < ShaderProgram::kTexCoordOutputs; ++t)
        for (int k = 0; k < 4; ++k)
            batch.texCoord[t][k] = take();
    program.Execute(batch);
}
