#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace qorvan::host {

// A text file that server threads append whole lines to; each line is on
// disk when Write returns, so a test or a benchmark may read it while the
// host runs. Nothing is written while it is not open.
class LineLog {
public:
    ~LineLog() { Close(); }

    bool Open(const std::string& path) {
        std::lock_guard lock(mutex_);
        file_ = std::fopen(path.c_str(), "we");
        return file_ != nullptr;
    }
    void Close() {
        std::lock_guard lock(mutex_);
        if (file_ != nullptr) {
            std::fclose(file_);
            file_ = nullptr;
        }
    }
    void Write(const std::string& line) {
        std::lock_guard lock(mutex_);
        if (file_ != nullptr) {
            std::fputs(line.c_str(), file_);
            std::fputc('\n', file_);
            std::fflush(file_);
        }
    }

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
};

}  // namespace qorvan::host
