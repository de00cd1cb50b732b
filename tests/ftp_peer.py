"""A scripted FTP server for the ftp. built-ins' tests (pyftpdlib on 127.0.0.1).

Arguments: the root directory, a file that receives every command line the server reads, and the
kind: "chmod" knows SITE CHMOD, "exec" only SITE EXEC chmod. Prints its port, then serves until
its standard input closes. The user is "user" with the password "secret".
"""
import logging
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, proto_cmds
from pyftpdlib.servers import FTPServer

root, journal, kind = sys.argv[1], sys.argv[2], sys.argv[3]


class Handler(FTPHandler):
    def pre_process_command(self, line, cmd, arg):
        with open(journal, "a") as f:
            f.write(line + "\n")
        return super().pre_process_command(line, cmd, arg)

    def ftp_SITE_CHMOD(self, path, mode):
        if kind == "exec":
            self.respond("500 Command SITE CHMOD not understood.")
            return
        return super().ftp_SITE_CHMOD(path, mode)

    def ftp_SITE_EXEC(self, line):
        words = line.split(" ", 2)
        if kind != "exec" or len(words) != 3 or words[0] != "chmod":
            self.respond("500 Not allowed.")
            return
        try:
            os.chmod(os.path.join(root, words[2].lstrip("/")), int(words[1], 8))
        except (OSError, ValueError):
            self.respond("550 Failed.")
            return
        self.respond("200 EXEC done.")


proto_cmds["SITE EXEC"] = dict(perm=None, auth=True, arg=True, help="Syntax: SITE EXEC <SP> command.")
logging.basicConfig(level=logging.ERROR)
authorizer = DummyAuthorizer()
authorizer.add_user("user", "secret", root, perm="elradfmwMT")
Handler.authorizer = authorizer
server = FTPServer(("127.0.0.1", 0), Handler)
print(server.address[1], flush=True)
threading.Thread(target=lambda: (sys.stdin.read(), server.close_all(), os._exit(0)), daemon=True).start()
server.serve_forever()
