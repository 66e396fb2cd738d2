# Command table, argument reader, dispatcher, permissions and wrappers.
