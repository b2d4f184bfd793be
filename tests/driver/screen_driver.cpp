// Shows one screen of the dialog layer, named on the command line with its
// arguments, and prints what it returned once the screen is closed:
//
//   screen_driver [--plain] [--header TEXT] [--log PATH] [--mark TEXT] SCREEN ARG...
//
// --plain runs the screen without opening the newt screen. --mark shows TEXT
// at the bottom left once a transient window is drawn and held, so that a
// test knows everything before it has reached the terminal. A text argument
// "@PATH" stands for the contents of the file PATH; "-" for a null text.
// The console level is never touched: the driver's printk path leads nowhere.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/end_signals.h"
#include "base/log.h"
#include "base/stdio_file.h"
#include "base/system_paths.h"
#include "exec/progress_runner.h"
#include "tui/agreement.h"
#include "tui/choice.h"
#include "tui/compact_button_bar.h"
#include "tui/dialog.h"
#include "tui/file_text_box.h"
#include "tui/form_window.h"
#include "tui/list.h"
#include "tui/package_dialogs.h"
#include "tui/progress_window.h"
#include "tui/proxy_dialogs.h"
#include "tui/screen.h"

namespace {

using Args = std::vector<std::string>;

[[noreturn]] void usage(const char* why)
{
    std::fprintf(stderr, "screen_driver: %s\n", why);
    std::exit(64);
}

std::string text_arg(const std::string& arg)
{
    if (arg.size() > 1 && arg[0] == '@') {
        std::ifstream in(arg.substr(1), std::ios::binary);
        if (!in)
            usage("cannot read a text file");
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }
    return arg;
}

// Null for "-", else the text; kept alive in `store`.
const char* maybe_text(const std::string& arg, std::string& store)
{
    if (arg == "-")
        return nullptr;
    store = text_arg(arg);
    return store.c_str();
}

int int_arg(const std::string& arg)
{
    return std::atoi(arg.c_str());
}

// "name=id" entries, ended by a null name.
struct List {
    std::vector<std::string> names;
    std::vector<list_s> entries;
};

List list_args(const Args& a, std::size_t from)
{
    List l;
    for (std::size_t i = from; i < a.size(); ++i)
        l.names.push_back(a[i]);
    for (std::string& n : l.names) {
        std::size_t eq = n.rfind('=');
        if (eq == std::string::npos)
            usage("list entries are name=id");
        int id = std::atoi(n.c_str() + eq + 1);
        n.resize(eq);
        l.entries.push_back({nullptr, id});
    }
    for (std::size_t i = 0; i < l.names.size(); ++i)
        l.entries[i].name = l.names[i].c_str();
    l.entries.push_back({nullptr, 0});
    return l;
}

const char* held_mark = nullptr;

// Holds a transient window until a key is pressed, so that it can be looked at.
void hold()
{
    if (innewt) {
        if (held_mark)
            newtDrawRootText(0, -1, held_mark);
        newtRefresh();
        newtWaitForKey();
    }
}

StdioFile open_arg(const std::string& path)
{
    StdioFile f(std::fopen(path.c_str(), "r"));
    if (!f)
        usage("cannot open the file");
    return f;
}

// Texts that must not reach the screen go to a file of the test's, NUL
// between them.
void record(const std::string& path, std::initializer_list<std::string> texts)
{
    std::ofstream out(path, std::ios::binary);
    for (const std::string& t : texts)
        out << t << '\0';
}

// A compact button bar of the given labels (at most five) in a window;
// which button ended it.
std::string compact_bar(const Args& a)
{
    std::vector<newtComponent> b(5, nullptr);
    auto label = [&](std::size_t i) { return i < a.size() ? a[i].c_str() : nullptr; };
    FormWindow w("Buttons", [&](FormWindow& self) {
        newtGrid bar = newtCompactButtonBar(label(0), &b[0], label(1), &b[1], label(2), &b[2], label(3), &b[3],
                                            label(4), &b[4], nullptr);
        for (newtComponent button : b)
            if (button)
                self.track(button);
        newtGrid grid = newtCreateGrid(1, 1);
        newtGridSetField(grid, 0, 0, NEWT_GRID_SUBGRID, bar, 0, 0, 0, 0, 0, 0);
        return grid;
    });
    w.open();
    newtComponent ended = w.run();
    for (std::size_t i = 0; i < b.size(); ++i)
        if (b[i] && ended == b[i])
            return "button=" + std::to_string(i);
    return std::string("button=none");
}

// An entry of 20 columns with the password filter, left by Enter.
std::string filtered_entry(const Args& a)
{
    char buffer[40] = {};
    newtComponent entry = nullptr;
    // The filter's buffer belongs to this one entry: on a resize the window
    // keeps it and is only centred anew.
    FormWindow w(
        "Password",
        [&](FormWindow& self) {
            entry = self.track(newtEntry(-1, -1, "", 20, nullptr, NEWT_FLAG_SCROLL | NEWT_FLAG_RETURNEXIT));
            newtEntrySetFilter(entry, passwdfilter, buffer);
            newtGrid grid = newtCreateGrid(1, 1);
            newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, entry, 1, 1, 1, 1, 0, 0);
            return grid;
        },
        false);
    w.open();
    w.run();
    record(a[0], {buffer, newtEntryGetValue(entry)});
    return "returned";
}

struct Screen {
    std::size_t args;
    std::function<std::string(const Args&)> run;
};

std::string result(int r)
{
    return "result=" + std::to_string(r);
}

const std::map<std::string, Screen>& screens()
{
    static const std::map<std::string, Screen> all = {
        {"baseDialog",
         {6,
          [](const Args& a) {
              std::string s1, s2, s3, s4;
              return result(baseDialog(text_arg(a[0]).c_str(), maybe_text(a[1], s1), maybe_text(a[2], s2), nullptr,
                                       maybe_text(a[3], s3), maybe_text(a[4], s4), int_arg(a[5])));
          }}},
        {"Error", {1, [](const Args& a) -> std::string { Error(1, "%s", text_arg(a[0]).c_str()); }}},
        {"Cancel", {0, [](const Args&) { return result(Cancel(0)); }}},
        {"show_message2",
         {3,
          [](const Args& a) {
              std::string t;
              show_message2(text_arg(a[0]), a[1].c_str(), maybe_text(a[2], t));
              return std::string("returned");
          }}},
        {"show_message",
         {2,
          [](const Args& a) {
              show_message(text_arg(a[0]), a[1].c_str());
              return std::string("returned");
          }}},
        {"show_strmessage",
         {2,
          [](const Args& a) {
              show_strmessage(text_arg(a[0]), a[1].c_str());
              return std::string("returned");
          }}},
        {"scrChoise",
         {4,
          [](const Args& a) {
              return result(scrChoise(text_arg(a[0]), text_arg(a[1]), int_arg(a[2]), int_arg(a[3])));
          }}},
        {"scrChoiseRetry",
         {3, [](const Args& a) { return result(scrChoiseRetry(text_arg(a[0]), text_arg(a[1]), int_arg(a[2]))); }}},
        {"scrChoiseNextSkipCancel",
         {3,
          [](const Args& a) {
              return result(scrChoiseNextSkipCancel(text_arg(a[0]), text_arg(a[1]), int_arg(a[2])));
          }}},
        {"scrFinished",
         {4,
          [](const Args& a) {
              return result(scrFinished(text_arg(a[0]), text_arg(a[1]), int_arg(a[2]), int_arg(a[3])));
          }}},
        {"scrFinishedWithCheckBox",
         {6,
          [](const Args& a) {
              int select = int_arg(a[3]);
              int r = scrFinishedWithCheckBox(text_arg(a[0]), text_arg(a[1]), text_arg(a[2]), &select, int_arg(a[4]),
                                              int_arg(a[5]));
              return result(r) + " checkbox=" + std::to_string(select);
          }}},
        {"scrChoiceCd", {0, [](const Args&) { return result(scrChoiceCd()); }}},
        {"scrSelectAction",
         {3,
          [](const Args& a) {
              List l = list_args(a, 3);
              return result(scrSelectAction(text_arg(a[0]), text_arg(a[1]), l.entries.data(), int_arg(a[2])));
          }}},
        {"scrSelectComponents",
         {3,
          [](const Args& a) {
              List l = list_args(a, 3);
              return result(scrSelectComponents(text_arg(a[0]), text_arg(a[1]), l.entries.data(), int_arg(a[2])));
          }}},
        {"srcSelectInstType", {1, [](const Args& a) { return result(srcSelectInstType(text_arg(a[0]))); }}},
        {"scrAgreement",
         {4,
          [](const Args& a) {
              return result(scrAgreement(text_arg(a[0]), int_arg(a[1]), a[2], static_cast<AGRT_MODE>(int_arg(a[3]))));
          }}},
        {"newtCompactButtonBar", {1, compact_bar}},
        // layoutTextFromFile PATH: the text box in a message window.
        {"layoutTextFromFile",
         {1,
          [](const Args& a) {
              StdioFile f = open_arg(a[0]);
              newtComponent box = layoutTextFromFile(f.get());
              if (!box)
                  return std::string("box=null");
              baseDialog("File", nullptr, nullptr, box, "Ok", nullptr, 0);
              return std::string("box=shown");
          }}},
        // depDialog PATH RETRY: *retry starts as RETRY.
        {"depDialog",
         {2,
          [](const Args& a) {
              StdioFile f = open_arg(a[0]);
              int retry = int_arg(a[1]);
              int r = depDialog(f.get(), &retry);
              return result(r) + " retry=" + std::to_string(retry);
          }}},
        {"missedPackages",
         {0,
          [](const Args& a) {
              missedPackages(a);
              return std::string("returned");
          }}},
        // getProxyUserPassInput TITLE RECORD: the record starts filled with
        // "unchanged-user" and "unchanged-password" and ends up in RECORD.
        {"getProxyUserPassInput",
         {2,
          [](const Args& a) {
              auth_pair pair{"unchanged-user", "unchanged-password"};
              int r = getProxyUserPassInput(text_arg(a[0]).c_str(), &pair);
              record(a[1], {pair.userName, pair.userPassword});
              return result(r);
          }}},
        // passwdfilter RECORD: the filter's buffer and the entry's value.
        {"passwdfilter", {1, filtered_entry}},
        {"WrongProxyCredentialsMessage", {0, [](const Args&) { return result(WrongProxyCredentialsMessage()); }}},
        // progress FULL TITLE AMOUNT...: the bar at each amount in turn,
        // held on screen after the last one.
        {"progress",
         {2,
          [](const Args& a) {
              prepStart(std::atoll(a[0].c_str()), text_arg(a[1]).c_str());
              for (std::size_t i = 2; i < a.size(); ++i)
                  prepUpdate(std::atoll(a[i].c_str()));
              hold();
              prepStop();
              return std::string("returned");
          }}},
        {"winSimpleProgress",
         {1,
          [](const Args& a) {
              std::string t;
              progress_handle h = winSimpleProgress(maybe_text(a[0], t));
              hold();
              return std::string(h ? "handle=record" : "handle=null");
          }}},
        // winStatus W H TITLE TEXT: held on screen until a key is pressed.
        {"winStatus",
         {4,
          [](const Args& a) {
              std::string t;
              winStatus(int_arg(a[0]), int_arg(a[1]), maybe_text(a[2], t), "%s", text_arg(a[3]).c_str());
              hold();
              winStatusStop();
              return std::string("returned");
          }}},
        // exec_with_progress CMD: the back end's runner, with the ending
        // signals caught as the installer catches them.
        {"exec_with_progress",
         {1,
          [](const Args& a) {
              catch_ending_signals();
              progress_data_t rec;
              return result(exec_with_progress(a[0].c_str(), &rec, nullptr, 0));
          }}},
        // winProgress TITLE NAME SIZE SUMMARY AMOUNT TOTAL
        {"winProgress",
         {6,
          [](const Args& a) {
              progress_handle h = winProgress(text_arg(a[0]).c_str());
              showProgress(4, h.get(), 0, 0, 1, a[1].c_str(), a[2].c_str(), text_arg(a[3]).c_str());
              showProgress(5, h.get(), std::strtoul(a[4].c_str(), nullptr, 10), std::strtoul(a[5].c_str(), nullptr, 10),
                           0, nullptr, nullptr, nullptr);
              hold();
              winProgressStop(std::move(h));
              return std::string("returned");
          }}},
    };
    return all;
}

}  // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    Args args(argv + 1, argv + argc);
    bool plain = false;
    const char* header = nullptr;
    std::size_t i = 0;
    for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
        if (args[i] == "--plain")
            plain = true;
        else if (args[i] == "--header" && i + 1 < args.size())
            header = argv[1 + ++i];
        else if (args[i] == "--log" && i + 1 < args.size())
            log_path = args[++i];
        else if (args[i] == "--mark" && i + 1 < args.size())
            held_mark = argv[1 + ++i];
        else
            usage("unknown option");
    }
    if (i >= args.size())
        usage("no screen named");
    auto found = screens().find(args[i]);
    if (found == screens().end())
        usage("no such screen");
    Args rest(args.begin() + static_cast<long>(i) + 1, args.end());
    if (rest.size() < found->second.args)
        usage("too few arguments");

    system_paths::printk = "/nonexistent/screen-driver/printk";
    if (!plain) {
        open_screen();
        if (header)
            addNewtHeader(header);
    }
    std::string outcome = found->second.run(rest);
    close_screen();
    std::printf("%s\n", outcome.c_str());
    return 0;
}
