#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace hexar::testing_support {

// Remembers an environment variable and puts it back (or unsets it again)
// when destroyed; the two-argument form sets it too (nullptr unsets it).
class SavedEnvironment {
public:
    explicit SavedEnvironment(const char* name) : name_(name) {
        if (const char* value = std::getenv(name)) {
            value_ = value;
        }
    }
    SavedEnvironment(const char* name, const char* value) : SavedEnvironment(name) {
        Assign(name, value);
    }
    ~SavedEnvironment() { Assign(name_.c_str(), value_ ? value_->c_str() : nullptr); }
    SavedEnvironment(const SavedEnvironment&) = delete;
    SavedEnvironment& operator=(const SavedEnvironment&) = delete;

    static void Assign(const char* name, const char* value) {
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }

private:
    std::string name_;
    std::optional<std::string> value_;
};

}  // namespace hexar::testing_support
