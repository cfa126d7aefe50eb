#pragma once

namespace zelvio {

// One visitor made of several lambdas, one per alternative, for std::visit:
// std::visit(Overloaded { [](const A&) { ... }, [](const B&) { ... } }, value);
template<class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template<class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace zelvio
