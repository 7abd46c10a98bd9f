// The bare client the hand-over benchmarks compare the starter with: connects to the
// viewer's control port, sends the message argv[1], half-closes and waits for the
// acknowledgement (a byte or the close).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
int main(int argc, char** argv) {
    struct sockaddr_in a = {0};
    a.sin_family = AF_INET;
    a.sin_port = htons(10200);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (argc < 2 || connect(s, (struct sockaddr*)&a, sizeof a) != 0) return 1;
    send(s, argv[1], strlen(argv[1]), 0);
    shutdown(s, SHUT_WR);
    char c;
    recv(s, &c, 1, 0);
    close(s);
    return 0;
}
