# Profiles and keys, retry policy, the HTTP client, the router and the local
# server adapter.
