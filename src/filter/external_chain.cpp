#include "filter/external_chain.h"

#include "runtime/file_system.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace zelk {

std::string quoteForShell(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

ExternalChain::~ExternalChain() {
    commands_.clear();
    file_.close();
    if (!inputName_.empty()) deleteFile(inputName_);
    if (!outputName_.empty()) deleteFile(outputName_);
}

void ExternalChain::append(std::vector<std::unique_ptr<FilterAction>> commands) {
    for (std::unique_ptr<FilterAction>& action : commands) {
        if (auto* command = dynamic_cast<ExternalCommand*>(action.get())) {
            action.release();
            commands_.emplace_back(command);
        }
    }
}

void ExternalChain::append(std::unique_ptr<ExternalCommand> command) {
    if (command) commands_.push_back(std::move(command));
}

std::string ExternalChain::pipelineCommand(const std::string& inputName,
                                           const std::string& outputName) const {
    std::string command;
    for (std::size_t i = 0; i < commands_.size(); ++i) {
        if (i == 0) {
            command = commands_[i]->commandLine() + " < " + quoteForShell(inputName);
        } else {
            command += " | " + commands_[i]->commandLine();
        }
    }
    return command + " > " + quoteForShell(outputName);
}

void ExternalChain::close() {
    file_.close();
    RawFilter::close();
}

void ExternalChain::loadBody() {
    if (commands_.empty() || source() == nullptr) return;
    inputName_ = tempFileName();
    outputName_ = tempFileName();
    if (!file_.open(inputName_, FileStream::kWriteTruncate)) {
        log(LogLevel::Error, "Failed to create temporary file " + inputName_);
        // Nothing was read: the body passes as it is.
        commands_.clear();
        return;
    }
    std::int64_t stored = 0;
    char piece[kLoadPiece];
    while (stored <= kBodyLimit) {
        int got = source()->read(piece, kLoadPiece);
        if (got <= 0) break;
        if (file_.write(piece, got) != got) break;
        stored += got;
    }
    file_.close();
    std::string served = inputName_;
    if (stored > kBodyLimit) {
        overLimit_ = true;
        log(LogLevel::Warning,
            "Body larger than " + formatLong(kBodyLimit) +
                " bytes passed unfiltered: " + context().requestUrl().toString());
    } else if (runPipeline(pipelineCommand(inputName_, outputName_))) {
        served = outputName_;
    }
    file_.open(served, FileStream::kReadExisting);
}

bool ExternalChain::runPipeline(const std::string& command) {
    if (!runner_.start(command, ProcessRunner::kCommandInterpreter)) {
        log(LogLevel::Error, "Failed to start: " + command);
        return false;
    }
    int code = 0;
    if (!runner_.wait(kTimeLimitMs, code)) {
        log(LogLevel::Error, "Process execution timeout, killed: " + command);
        runner_.terminate();
        runner_.wait(ProcessRunner::kWaitForever, code);
        return false;
    }
    if (code != 0) {
        log(LogLevel::Error,
            "Process terminated with error code " + formatInt(code) + ": " + command);
        return false;
    }
    return true;
}

int ExternalChain::readBody(char* buffer, int count) {
    if (commands_.empty()) {
        return source() == nullptr ? 0 : std::max(0, source()->read(buffer, count));
    }
    int got = file_.read(buffer, count);
    if (got > 0) return got;
    if (overLimit_ && source() != nullptr) return std::max(0, source()->read(buffer, count));
    return 0;
}

}  // namespace zelk
