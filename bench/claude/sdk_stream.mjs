// Streams one answer from the stand-in with the official TypeScript SDK and
// prints the seconds it took. Mode "events" iterates the raw stream events;
// mode "stream" uses the SDK's message stream, which also rebuilds the blocks.
//
//   node bench/claude/sdk_stream.mjs BASE_URL events|stream
import Anthropic from '@anthropic-ai/sdk';

const [baseURL, mode] = process.argv.slice(2);
const client = new Anthropic({ apiKey: 'bench', baseURL, maxRetries: 0 });
const params = {
  model: 'claude-bench',
  max_tokens: 1000,
  messages: [{ role: 'user', content: 'Erzähl mir etwas.' }],
};

const start = process.hrtime.bigint();
let text = 0;
if (mode === 'stream') {
  const stream = client.messages.stream(params);
  stream.on('text', (piece) => { text += piece.length; });
  await stream.finalMessage();
} else {
  const stream = await client.messages.create({ ...params, stream: true });
  for await (const event of stream) {
    if (event.type === 'content_block_delta' && event.delta.type === 'text_delta') {
      text += event.delta.text.length;
    }
  }
}
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
console.log(seconds.toFixed(3), text);
