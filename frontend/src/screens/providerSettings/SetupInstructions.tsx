// How to run a llama.cpp server on this machine. The server listens on the
// loopback address only: it has no login of its own, and the studio reaches
// it on localhost.

export function SetupInstructions() {
  return (
    <div className="card card--flat server-setup-instructions">
      <h3 className="t-subheading">How to set up llama.cpp server:</h3>
      <ol className="server-setup-steps">
        <li>
          <strong>Download llama.cpp:</strong> get the source from the{' '}
          <a href="https://github.com/ggml-org/llama.cpp" target="_blank" rel="noopener noreferrer">llama.cpp project page</a>{' '}
          and build it in a terminal (<code>cmake -B build &amp;&amp; cmake --build build --config Release</code>), or install a packaged llama-server for your Linux distribution.
        </li>
        <li>
          <strong>Get a model:</strong> download a GGUF model from a model hub such as those of well-known publishers.
          Recommended: llama-3.2-3b-instruct-q4_K_M.gguf or similar. Save the .gguf file to a known location.
        </li>
        <li>
          <strong>Start the server:</strong> open a terminal in the llama.cpp folder and run{' '}
          <code>./build/bin/llama-server -m /path/to/model.gguf -c 4096 --host 127.0.0.1 --port 8080</code>
        </li>
        <li>
          <strong>Connect in this app:</strong> "Connect" imports the models the server reports; "+ Add Model" only when the server needs a model name that it does not report under /v1/models. Connect with host localhost and port 8080.
        </li>
      </ol>
      <p className="t-body-sm text-secondary">
        The server needs to be running before you can translate. The app will use cloud API as fallback if local server is unavailable.
      </p>
    </div>
  );
}
