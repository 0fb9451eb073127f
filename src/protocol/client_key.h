#pragma once

#include <array>
#include <string>
#include <string_view>

#include "protocol/simple_auth.h"

namespace hexar {

// The client password as both ends use it: exactly 64 characters, a shorter
// password padded with kClientKeyPadding, a longer one cut.
class ClientKey {
public:
    static constexpr size_t kLength = 64;
    static constexpr char kClientKeyPadding = auth_labels::kClientKeyPadding;

    ClientKey() { bytes_.fill(0); }
    ~ClientKey();
    ClientKey(const ClientKey&) = default;
    ClientKey& operator=(const ClientKey&) = default;

    void Assign(std::string_view password);
    void Clear();

    // Characters held before the terminating zero (64 once assigned).
    size_t Length() const;
    bool IsComplete() const { return Length() == kLength; }
    std::string_view View() const { return {bytes_.data(), Length()}; }

private:
    std::array<char, kLength + 1> bytes_;
};

}  // namespace hexar
