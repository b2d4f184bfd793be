#include "tui/answer_log.h"

#include <unordered_map>

#include "base/log.h"
#include "tui/newt_owned.h"
#include "tui/screen.h"

namespace {

// Components are named while the screen is built and forgotten when newt
// destroys them, so that a later component at the same address is not
// taken for an old one. Only the main thread builds screens.
std::unordered_map<newtComponent, std::string>& names()
{
    static std::unordered_map<newtComponent, std::string> by_component;
    return by_component;
}

void forget(newtComponent co, void*)
{
    names().erase(co);
}

// Labels are padded with blanks for looks; the log keeps the words.
std::string trimmed(const char* label)
{
    std::string s = label ? label : "";
    std::size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos)
        return "";
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

}  // namespace

void name_button(newtComponent button, const char* label)
{
    name_answer(button, "button \"" + trimmed(label) + "\"");
}

void name_answer(newtComponent co, const std::string& answer)
{
    if (!co)
        return;
    names()[co] = answer;
    newtComponentAddDestroyCallback(co, forget, nullptr);
}

std::string answer_name(newtComponent co)
{
    auto it = names().find(co);
    return it == names().end() ? std::string() : it->second;
}

void log_answer(const std::string& title, newtComponent ended)
{
    std::string answer = answer_name(ended);
    // newt ends a form on F12 without any button.
    write_log("Screen \"%s\": %s\n", title.c_str(), answer.empty() ? "closed without a button" : answer.c_str());
}

newtComponent run_dialog(OpenDialog& d)
{
    newtComponent ended = run_form(d.form.get());
    log_answer(d.title, ended);
    return ended;
}

void log_chosen_entry(const std::string& title, const char* entry)
{
    write_log("Screen \"%s\": entry \"%s\"\n", title.c_str(), entry ? entry : "");
}
