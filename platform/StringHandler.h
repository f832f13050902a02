// Host text helpers.
#ifndef STRING_HANDLER_H
#define STRING_HANDLER_H

#include "qvtypes.h"

#include <string>
#include <vector>

class QV_HOST_API StringHandler {
public:
    // Appends the pieces of text between the separators, in order; adjacent separators give empty pieces.
    static void split(const std::string& text, std::vector<std::string>& parts,
                      const std::string& separator);
};

#endif
