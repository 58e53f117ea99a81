// Records one key and path in the library under $HOME, as another plug-in
// instance in another process would. Arguments: key, path.
// Standard output is flushed once the connection is open, so that a waiting
// test knows the write is about to start. Exit code 0 when the row was
// written, 1 when it was not, 2 on wrong arguments.

#include "library/FileDatabase.h"

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 3)
        return 2;

    FileDatabase database;
    std::fflush (stdout);

    return database.setValue (argv[1], argv[2]) ? 0 : 1;
}
