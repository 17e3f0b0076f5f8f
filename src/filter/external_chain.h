#pragma once
// The external raw kind: filters whose per-request object is a command line
// (ExternalCommand), and ExternalChain, which runs the commands of one response as a single
// pipeline through the system's command interpreter over a temporary copy of the body and
// serves the pipeline's output as the body that the raw filters and the HTML stages see.
//
// The whole body is held back on disk until the pipeline ends, so a body above kBodyLimit
// is not filtered at all: it passes as the server sent it (what was stored so far, then the
// rest), which keeps one large download from filling the disk. A command that cannot be
// started, fails or runs beyond kTimeLimitMs leaves the body unchanged too; each such end is
// logged as an Error. The temporary files exist from the first read until the chain is
// destroyed with its response.
//
// Used on one handler thread; pipelines of different responses run side by side (their
// temporary names never collide).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filter/filter_action.h"
#include "filter/raw_filter.h"
#include "runtime/file_stream.h"
#include "runtime/process_runner.h"

namespace zelk {

// A filter's external command for one response; it decides nothing itself.
class ExternalCommand : public FilterAction {
public:
    ExternalCommand(const FilterContext& context, std::string filterName, bool logging,
                    std::string commandLine)
        : FilterAction(context, std::move(filterName), logging),
          commandLine_(std::move(commandLine)) {}

    const std::string& commandLine() const { return commandLine_; }

private:
    std::string commandLine_;
};

class ExternalChain : public RawFilter {
public:
    static constexpr std::int64_t kBodyLimit = 16 * 1024 * 1024;
    static constexpr int kTimeLimitMs = 9000;

    explicit ExternalChain(const FilterContext& context) : RawFilter(context, {}, true, 0) {}
    ~ExternalChain() override;

    // Takes the commands that are ExternalCommands, in order; others are dropped.
    void append(std::vector<std::unique_ptr<FilterAction>> commands);
    void append(std::unique_ptr<ExternalCommand> command);
    bool empty() const { return commands_.empty(); }

    // The command line run for the body: the first command reading the input file, each
    // further one behind a pipe, the last writing the output file. The file names are
    // quoted for the interpreter.
    std::string pipelineCommand(const std::string& inputName, const std::string& outputName) const;

    void close() override;

protected:
    void loadBody() override;
    int readBody(char* buffer, int count) override;

private:
    // Runs the pipeline; true when its output is to be served.
    bool runPipeline(const std::string& command);

    std::vector<std::unique_ptr<ExternalCommand>> commands_;
    std::string inputName_;
    std::string outputName_;
    FileStream file_;
    // The body went beyond the limit: the stored part is served, then the rest of the source.
    bool overLimit_ = false;
    ProcessRunner runner_;
};

// A text as one word for the command interpreter: in single quotes, with every single
// quote inside written as '\''.
std::string quoteForShell(std::string_view text);

}  // namespace zelk
