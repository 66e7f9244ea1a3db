// "list": the publisher's apps that the service has built, newer than a given id.
#include <tinyxml.h>

#include <memory>
#include <ostream>
#include <vector>

#include "CliCommand.h"
#include "CliOptions.h"
#include "JsonText.h"
#include "TaskWindow.h"
#include "app/MessageNumbers.h"
#include "platform/FileSystem.h"
#include "service/CThreadLoadPublishedApp.h"
#include "service/PublishedAppRecord.h"
#include "service/XmlText.h"

namespace vell::cli {
namespace {

const char kUsage[] = "list --user-id UID [--after ID] [--json]";

// True only when the file at ListFilePath loads, parses and has a root element named Response. The
// number of apps plays no part, so an empty list from the service still passes.
bool ListFileReadable() {
    auto text = LoadFile(CThreadLoadPublishedApp::ListFilePath());
    if (!text) return false;
    // The same guarded parse as the list task: the file came from the service.
    TiXmlDocument doc;
    return XmlText::Parse(doc, *text) && doc.RootElement() && std::string(doc.RootElement()->Value()) == "Response";
}

int RunList(CliContext& ctx) {
    std::string error;
    auto opts = CliOptions::Parse(ctx.args, {"--user-id", "--after"}, {"--json"}, error);
    // Stays -1 when --after is absent.
    int after = -1;
    if (opts && opts->Has("--after")) {
        try {
            std::size_t used = 0;
            after = std::stoi(opts->Get("--after"), &used);
            // stoi stops at the first non-digit, so "12x" parses as 12 with used at 2; comparing
            // used with the length rejects it, while non-numbers and out-of-range values throw.
            if (used != opts->Get("--after").size()) error = "--after needs a number";
        } catch (const std::exception&) {
            error = "--after needs a number";
        }
    }
    if (!opts || !opts->Has("--user-id") || !error.empty()) {
        // The error can echo user input, hence TerminalText.
        ctx.err << "usage: vellstream-cli " << kUsage << (error.empty() ? "" : "\n" + TerminalText(error)) << "\n";
        return kExitUsage;
    }
    TaskWindow window;
    std::vector<std::unique_ptr<PublishedAppRecord>> apps;
    CThreadLoadPublishedApp task(window.hwnd(), 0, opts->Get("--user-id"), after);
    if (task.Start() != 0) {
        ctx.err << "list: could not start the request\n";
        return kExitFailed;
    }
    window.RunUntil(WM_APPLIST_DONE, [&](const MSG& m) {
        // Each item message carries a heap PublishedAppRecord in lParam; the unique_ptr takes
        // ownership, so the records are freed together with apps.
        if (m.message == WM_APPLIST_ITEM) apps.emplace_back(reinterpret_cast<PublishedAppRecord*>(m.lParam));
    });
    // Checked after the loop has finished. In JSON mode an empty apps document is still written,
    // so a script reading standard output gets one document.
    if (!ListFileReadable()) {
        ctx.err << "list: the service gave no readable app list\n";
        if (opts->Has("--json")) ctx.out << "{\"apps\": []}\n";
        return kExitFailed;
    }
    if (opts->Has("--json")) {
        ctx.out << "{\"apps\": [";
        for (std::size_t i = 0; i < apps.size(); ++i) {
            const auto& a = *apps[i];
            // The id is written as a bare number; every text from the service goes through
            // JsonString.
            ctx.out << (i ? ", " : "") << "{\"id\": " << a.id << ", \"name\": " << JsonString(a.Name())
                    << ", \"pictureName\": " << JsonString(a.pictureName)
                    << ", \"pictureUrl\": " << JsonString(a.pictureUrl)
                    << ", \"downloadUrl\": " << JsonString(a.downloadUrl)
                    << ", \"deleteUrl\": " << JsonString(a.deleteUrl) << "}";
        }
        ctx.out << "]}\n";
    } else {
        ctx.out << apps.size() << " app(s)\n";
        for (const auto& a : apps) {
            // Names and URLs come from the service, so each passes through TerminalText before
            // reaching the terminal.
            ctx.out << a->id << "  " << TerminalText(a->Name()) << "\n    download: " << TerminalText(a->downloadUrl)
                    << "\n    delete:   " << TerminalText(a->deleteUrl)
                    << "\n    picture:  " << TerminalText(a->pictureUrl) << "\n";
        }
    }
    return kExitOk;
}

}  // namespace

VELL_CLI_COMMAND("list", kUsage, RunList);

}  // namespace vell::cli
