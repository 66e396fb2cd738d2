# Start-up, invocation routing and exit.
