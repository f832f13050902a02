// Host file service: whole-file transfers and line reads on the device's flash.
#ifndef QV_FILE_H
#define QV_FILE_H

#include <stdio.h>
#include <string>
#include "qvtypes.h"

class QV_HOST_API QVFile {
public:
    enum {
        modeRead = 1,
        modeWrite = 2,
        modeTruncate = 64  // with modeWrite: create, or cut to length 0
    };

    QVFile();
    ~QVFile();  // releases a file that is still open

    // Paths are device paths; the host places them under its device root.
    bool open(const char* path, int mode = modeRead);
    INT64 getLength();             // 0 when no file is open
    int read(void* buffer, u32 n);  // bytes moved; fewer at the end of a short file
    int write(const void* buffer, u32 n);
    void close();
    FILE* getFileHandle();
    // The next line of the stream without its line end; empty at the end of the stream.
    std::string ReadOneLine(FILE* stream);

private:
    QVFile(const QVFile&);
    QVFile& operator=(const QVFile&);

    const char* path() const;

    // A stream is made at once for writing, and for reading only when getFileHandle asks for one: reads
    // without a stream go to the descriptor, with no stdio buffer in between.
    FILE* m_pFile;
    int m_nFd;
    // A read-only open reads the first bytes at once: a folder fails right there, without a separate look
    // at the file's kind, and a small file is then served with no further system call.
    char m_aHead[128];
    u32 m_nHeadLength;
    u32 m_nHeadUsed;
    INT64 m_nOffset;  // where the next read starts, for the read faults
    // The device path as opened, for the host's fault injection; one too long for the buffer is kept in the
    // string (a heap block) instead.
    char m_szPath[128];
    std::string m_strLongPath;
};

#endif
