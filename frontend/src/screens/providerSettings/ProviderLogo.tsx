// A provider's logo by profile id: the two cloud marks are image files of
// the page; the local, hybrid and cloud marks are drawn inline. Decorative.

const DRAWN: Readonly<Record<string, string>> = {
  cloud: 'M7 18h10a4 4 0 0 0 .5-8 5.5 5.5 0 0 0-10.6 1.5A3.3 3.3 0 0 0 7 18z',
  drive: 'M4 14h16v5H4zM6 14l2-8h8l2 8M7.5 16.5h.01',
  stack: 'M12 4l8 4-8 4-8-4zM4 12l8 4 8-4M4 16l8 4 8-4',
};

const IMAGES: Readonly<Record<string, string>> = {
  'openai:v1': '/icons/providers/openai-monoblossom.svg',
  'gemini:v1': '/icons/providers/gemini.svg',
};

export function ProviderLogo({ profileId, size = 20 }: { profileId: string; size?: number }) {
  const image = IMAGES[profileId];
  if (image) return <img className="provider-logo" src={image} width={size} height={size} alt="" aria-hidden="true" draggable={false} />;
  const drawing = profileId === 'cloud:v1' ? 'cloud' : profileId === 'hybrid:v1' ? 'stack' : 'drive';
  return (
    <svg className="provider-logo" width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <path d={DRAWN[drawing]} fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}
