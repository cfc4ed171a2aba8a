// A loopback port that was free a moment ago. Its own module, without the harness's
// dependencies, so that benchmarks outside the end-to-end suites can use it too.
import net from "node:net";

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}
