// The agreement screen: a text file in a scrolling box, accepted or declined.
#pragma once

#include <newt.h>
#include <string>

enum AGRT_MODE : int {
    AGRT_LIC = 0,  // " Accept " / " Decline "
    AGRT_CEP = 1,  // " Agree " / " Disagree "
};

// 1 when accepted (always without the screen), 0 when declined. A file that
// cannot be read is a fatal error.
int scrAgreement(const std::string& title, int def_butt, const std::string& filename, AGRT_MODE mode);

// The text of an agreement file as its box shows it: at most the first
// 65535 bytes of `content`, up to the first NUL.
std::string agreement_text(std::string content);

newtGrid licenseButtons(int width, newtComponent* accept, newtComponent* exit);
newtGrid cepButtons(int width, newtComponent* accept, newtComponent* exit);
