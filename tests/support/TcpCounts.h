// What the kernel counts on a TCP socket, for suites that check how a server writes its answers.
#ifndef TCP_COUNTS_H
#define TCP_COUNTS_H

namespace tcpcounts {

// The segments carrying data that the socket has received (-1 when the kernel does not tell).
long dataSegmentsIn(int fd);

}  // namespace tcpcounts

#endif
