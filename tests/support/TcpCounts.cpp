// The kernel's own tcp_info (the C library's lacks the data-segment counts), kept apart from the headers of
// programs that include the C library's.
#include "TcpCounts.h"

#include <linux/tcp.h>
#include <cstddef>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tcpcounts {

long dataSegmentsIn(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_data_segs_in) + sizeof info.tcpi_data_segs_in)
        return -1;
    return static_cast<long>(info.tcpi_data_segs_in);
}

}  // namespace tcpcounts
