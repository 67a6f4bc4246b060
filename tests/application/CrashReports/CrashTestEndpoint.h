#pragma once
// A local crash endpoint for the tests: records every request and answers with the reply body
// and status set beforehand. Requests arrive on the listener's thread; the record is guarded.

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "net/HttpListener.h"

namespace crash_test {

class CrashEndpoint final : public platform::net::HttpListener {
public:
    CrashEndpoint() { started = start({{"port", 0}, {"mode", "threadpool"}}); }
    ~CrashEndpoint() override { stop(); }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/store/crash.php"; }
    void answer(int status, std::string body) {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
    }
    std::vector<platform::net::HttpRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // The form's fields, percent-decoded.
    static std::map<std::string, std::string> decodeForm(const std::string& body) {
        std::map<std::string, std::string> fields;
        std::size_t start = 0;
        while (start <= body.size()) {
            auto end = body.find('&', start);
            if (end == std::string::npos) end = body.size();
            const std::string pair = body.substr(start, end - start);
            const auto equals = pair.find('=');
            fields[decode(pair.substr(0, equals))] = equals == std::string::npos ? "" : decode(pair.substr(equals + 1));
            start = end + 1;
        }
        return fields;
    }
    static std::string decode(const std::string& text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%' && i + 2 < text.size()) {
                out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += text[i];
            }
        }
        return out;
    }

    bool started = false;

protected:
    int handleRequest(const platform::net::HttpRequest& request, platform::net::HttpResponse& response) override {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        response.body.assign(body_.begin(), body_.end());
        return status_;
    }

private:
    std::mutex mutex_;
    int status_ = 200;
    std::string body_ = okReply();
    std::vector<platform::net::HttpRequest> requests_;

public:
    static std::string okReply() {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>status</key>"
               "<string>ok</string></dict></plist>";
    }
    static std::string errorReply(const std::string& message) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>status</key>"
               "<string>error</string><key>message</key><string>" +
               message + "</string></dict></plist>";
    }
};

}  // namespace crash_test
