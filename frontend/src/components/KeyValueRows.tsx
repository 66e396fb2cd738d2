// Label and value rows of a side panel (the chat rail's inspector, the design
// trace), as a description list; values are shown as text.

export function KeyValueRows({ rows }: { rows: readonly (readonly [string, string])[] }) {
  return (
    <dl className="chat-rail-rows">
      {rows.map(([key, value], index) => (
        <div key={`${key}-${index}`}>
          <dt>{key}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}
