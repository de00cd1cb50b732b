// The socket built-ins (sock.connect, sock.listen, sock.accept, sock.recv, sock.send, sock.close,
// sock.inherit) and the server-socket routines under them. The common operations (sock.flush,
// sock.clearerr, sock.eof, sock.error) are the file table's (builtins/bi_files.h).
#pragma once

struct sio_entry;
struct sock_server;  // one per listening entry: the socket and the entry it serves

// A listening TCP socket on all local addresses: a port of 0 or more is the system's TCP service
// of that name when it knows it (written back into *port), else *port itself (0 with an unknown
// name is refused, "Unknown service \"%s\" and port not specified"); a negative port is used as
// its absolute value without a look-up. The socket, or -1 with the failure in the log.
int sock_server_open(const char *name, int *port);
sock_server *sock_server_create(int port, const char *service);
// Registers the listener with the input multiplexer for the entry, removes it, closes it (the
// close's result).
void sock_server_arm(sock_server *server, sio_entry *entry);
void sock_server_disarm(sock_server *server);
int sock_server_close(sock_server *server);

// Makes the entry a connected socket over the descriptor: a channel's read and write streams,
// state 0, or registered for good when its owner selected socket events.
void sio_make_socket_entry(sio_entry *entry, int fd);

void bi_sockets_install();
