#pragma once

#include "engine/Engine.h"

#include <utility>

// Joins one back end and one render method into one engine. Both derive
// virtually from Engine, so C++ builds the shared record first, then the back
// end, then the method. Neither half names the other.
template <class Backend, class Method>
class ComposedEngine final : public Backend, public Method {
public:
    template <class... Args>
    explicit ComposedEngine(Args&&... methodArgs) : Method(std::forward<Args>(methodArgs)...)
    {}
};
