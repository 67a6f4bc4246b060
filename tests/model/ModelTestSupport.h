/*
 * Gives each test its own directory under /tmp, made on construction and deleted with its contents
 * on destruction.
 */
#pragma once
// A private folder per test for store files, removed afterwards.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

class ModelTestFolder {
public:
    ModelTestFolder() {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/pellux-model-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        path_ = made ? made : "";
    }
    ~ModelTestFolder() {
        std::error_code ignored;
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    // A copy would delete the same directory a second time.
    ModelTestFolder(const ModelTestFolder&) = delete;
    ModelTestFolder& operator=(const ModelTestFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string storePath() const { return path_ + "/Pellux.xml"; }

private:
    std::string path_;
};
