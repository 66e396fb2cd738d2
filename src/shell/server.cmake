# Loopback server, embedded front-end files and the shell operations.
