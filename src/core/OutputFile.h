#ifndef QV_CORE_OUTPUTFILE_H
#define QV_CORE_OUTPUTFILE_H

// An output file under a fixed name, written in one piece or piece by piece,
// that appears whole or not at all.
//
// The bytes go to a fresh file beside the name (created exclusively, never
// through a link, with the permissions of the file it replaces, or 0644 less
// the umask for a new one). Only when it is complete, on disk and closed does
// it take the name, in one rename, and the folder is then flushed to disk so
// that the new name survives a crash: a reader of the name sees the old file
// or the whole new one, never a fragment, and a hard link to the old file
// keeps the old content. On a failure while writing the fresh file is removed
// and the old file stays as it was.
//
// Fixed names often lie in a shared directory such as /tmp: a symbolic link at
// the name is neither followed nor replaced, and anything but a regular file
// is left alone (checked when the file is opened and again before it takes
// the name). A regular file at the name must be writable, as it would be to
// be written in place, and in a sticky folder (such as /tmp) the user's own
// or the folder owner's, since no one else may rename over it there. Every
// step is checked; a failure is reported on standard error as
// "<program>: <what> <path>[: <reason>]" and makes the step return false. A
// finished file that cannot take the name is kept where it is, and the report
// ends in "; the result is kept in <fresh file>".
//
// The fresh files of the process are also removed when it ends without
// unwinding: by exit(), by abort() (the default assertion handler's,
// std::terminate's), and by any signal whose default action ends the process
// but those of a crash (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGALRM,
// SIGUSR1, ...), as long as the program leaves the signal at its default
// action (a program that catches one itself, or a plug-in's host, keeps its
// own handling). A program that writes a table row by row may instead let the
// signals that end a run stop it between rows (stopBetweenRows).
//
// A table written row by row (publishRow) takes the name again after every
// row: each time the whole table so far is written to a fresh file that is
// renamed over the name, as above. Between rows no fresh file exists, so a
// kill that cannot be caught (SIGKILL, the out-of-memory killer) leaves at the
// name the table with every whole row done before it. When the name refuses
// the table after it took it once (something else appeared there meanwhile),
// the table goes on under the fresh name of that row, renamed over by each
// later row, and the program learns of the refusal at the end, from close().
//
// A program forms its file straight in it, through stream(), which writes to
// the fresh file through a small fixed buffer: no file's whole text is held
// in memory. A table's rows are formed in row(). Both streams rethrow an
// exception raised inside one of their operations (std::bad_alloc when the
// memory runs out as a value is formatted or a row grows) instead of only
// going bad, so that the program ends by it and says what ran out; and a
// stream that went bad or failed all the same never gives the file the name.

#include <cstdint>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

struct stat;

class OutputFile {
public:
    OutputFile(std::string path, std::string program);
    ~OutputFile();  // drops a file that was not completed; the name keeps its file
    OutputFile(OutputFile const&) = delete;
    OutputFile& operator=(OutputFile const&) = delete;

    // Checks, without starting the file, that the name can take it and that
    // its folder can be written: for a program that computes long before it
    // writes.
    bool check();
    // Notes, saying nothing, whether the name can take the file now: for a
    // program that computes before it opens the file and reports a refused
    // name only then.
    void noteName();
    // Checks the name and starts the fresh file. After a check() that passed
    // (or a noteName() that found the name fit), a name refused now changed
    // while the program computed: the file is written all the same, and
    // close() keeps it under its fresh name when the name still refuses it.
    bool open();
    // Appends bytes.
    bool write(std::string const& bytes);
    // The stream over the fresh file that open() started: what it takes goes
    // to the file in pieces of a fixed size, in order with write(). A failed
    // write is reported as write() reports it; the stream then goes bad
    // quietly and takes nothing more. open() gives it back good and empty,
    // with the formatting the program set.
    std::ostream& stream() { return stream_; }
    // Writes what the stream holds, checks that it did not go bad or fail,
    // checks the size, flushes the file to disk, closes it and gives it the
    // name.
    bool close();

    // close() for a table that ends early because a stop was requested: the
    // rows written so far take the name, and the program says so on standard
    // error.
    bool closeCutShort();

    // Appends a whole row (or the header) to a table written row by row and
    // gives the name the whole table so far, in a fresh file as writeAll does.
    // The first call refuses an unfit name as open() does. close() ends the
    // table: true when the name holds it, else it reports the refusal and
    // where the table is kept. Not to be mixed with open() and write().
    bool publishRow(std::string const& row);
    // The row (or header) being formed for publishRow(), empty after each
    // publication; its formatting stays as the program set it.
    std::ostream& row() { return row_; }
    // Publishes the row formed in row(), as publishRow(text) does. A row
    // stream that went bad or failed is not published.
    bool publishRow();

    // open, write and close in one call.
    bool writeAll(std::string const& bytes);
    static bool writeWhole(std::string const& path, std::string const& bytes,
                           std::string const& program);

    // For a program that writes a table row by row: from now on SIGINT,
    // SIGTERM, SIGHUP, SIGPIPE and SIGXCPU (unless ignored) only ask it to
    // stop. It looks at stopRequested() between rows, completes its table
    // with the whole rows done so far (closeCutShort) and then calls
    // endIfStopped(). The same signal sent again by a group kill, and SIGPIPE
    // and SIGXCPU, which the system repeats, are only noted; a stop signal a
    // second or more after the first (Ctrl-C pressed again) ends the process
    // at once, its fresh files removed, as does any other ending signal.
    static void stopBetweenRows();
    // The signal that asked the program to stop; 0 while none did.
    static int stopRequested();
    // Ends the process by the signal that asked it to stop, so that its exit
    // status tells so (128 + the signal's number in a shell); returns when no
    // stop was requested.
    static void endIfStopped();

    // Removes the fresh files of the process. Async-signal-safe: for the paths
    // that end the process without unwinding.
    static void removeFreshFiles();

    // Tests: hook called on the thread that creates a fresh file, right after
    // its creation (null: none).
    static void onCreatedForTests(void (*hook)());

private:
    // The buffer of stream(): a fixed array written to the fresh file when it
    // is full, when the stream is flushed and by close().
    class FileBuffer : public std::streambuf {
    public:
        explicit FileBuffer(OutputFile& file);
        void reset();
        // Writes what the buffer holds; false when the write failed.
        bool drain();

    protected:
        int_type overflow(int_type c) override;
        int sync() override;

    private:
        void refuse();
        OutputFile& file_;
        char bytes_[16384];
    };

    char const* refusal(struct stat& st, int* err) const;
    bool checkName(struct stat& st);
    bool fail(char const* what, int err);
    bool writeBytes(char const* bytes, std::size_t n);
    void discard();
    bool complete();
    bool giveName(std::string const& to);
    void keepFresh();

    std::string path_;
    std::string program_;
    std::string fresh_;  // the file being written, until it takes the name
    int fd_ = -1;
    int slot_ = -1;          // the fresh file's entry among those removed on the way out; -1: none
    bool checked_ = false;   // the name was found fit: a name refused later changed while the program ran
    bool complete_ = false;  // the fresh file is complete and on disk: kept when the name refuses it
    std::uint64_t written_ = 0;

    // A table written row by row.
    bool table_ = false;
    std::string text_;  // the table so far
    std::string kept_;  // the fresh file that holds the table while the name refuses it
    char const* keptWhat_ = nullptr;  // the refusal, reported by close()
    int keptErr_ = 0;

    FileBuffer buffer_{*this};
    std::ostream stream_{&buffer_};
    std::ostringstream row_;
};

#endif
