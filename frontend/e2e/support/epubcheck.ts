// epubcheck's verdict on an exported book. Debian installs epubcheck as a jar
// that runs only through binfmt, so Java runs it, with the quick compiler only
// and one garbage-collector thread: on a book this small the default
// optimising compiler spends about three times the CPU for a slower answer.
import { spawnSync } from 'node:child_process';

export interface EpubcheckVerdict {
  status: number | null;
  output: string;
}

export function epubcheck(path: string): EpubcheckVerdict {
  const ran = spawnSync(
    'java',
    ['-XX:TieredStopAtLevel=1', '-XX:+UseSerialGC', '-XX:CICompilerCount=1', '-jar', '/usr/share/java/epubcheck.jar', path],
    { encoding: 'utf8' },
  );
  return { status: ran.status, output: ran.stdout + ran.stderr };
}
