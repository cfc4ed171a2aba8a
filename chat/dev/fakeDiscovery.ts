import type { Plugin } from "vite";

// In `npm run dev`, answers the WebUI server's discovery path the way Zelvoro does, for a
// llama-server started by hand: ZELVORO_CHAT_API_BASE (default http://127.0.0.1:58088),
// ZELVORO_CHAT_STATUS (default running), ZELVORO_CHAT_MODEL and ZELVORO_CHAT_API_KEY.
export function fakeDiscovery(): Plugin {
  return {
    name: "zelvoro-chat-fake-discovery",
    apply: "serve",
    configureServer(server) {
      server.middlewares.use("/.zelvoro/server.json", (_request, response) => {
        const env = process.env;
        const answer: Record<string, unknown> = {
          status: env.ZELVORO_CHAT_STATUS ?? "running",
          api_base: env.ZELVORO_CHAT_API_BASE ?? "http://127.0.0.1:58088",
          model: env.ZELVORO_CHAT_MODEL ?? "tiny-random-llama.gguf",
          temperature: 0.1,
          top_p: 0.7,
          repeat_penalty: 1.05,
        };
        if (env.ZELVORO_CHAT_API_KEY) answer.api_key = env.ZELVORO_CHAT_API_KEY;
        response.setHeader("Content-Type", "application/json; charset=utf-8");
        response.setHeader("Cache-Control", "no-store");
        response.end(JSON.stringify(answer));
      });
    },
  };
}
