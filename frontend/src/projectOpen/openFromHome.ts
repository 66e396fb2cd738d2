// App Home's Open goes to the project page at once, and the project page runs
// the one open of the project (a long book then shows its first rows while it
// opens, instead of App Home waiting on the whole open). An open that App
// Home started and that fails takes the writer back to App Home, which shows
// why, as when App Home ran the open itself.

const fromHome = new Set<string>();
let homeNotice: string | null = null;

/** App Home is about to go to this project's page to open it. */
export function startOpenFromHome(projectId: string): void {
  fromHome.add(projectId);
}

/** Whether App Home started the open of this project; asking ends that open's mark. */
export function takeOpenFromHome(projectId: string): boolean {
  return fromHome.delete(projectId);
}

/** The message App Home shows when it is next shown. */
export function leaveHomeNotice(message: string): void {
  homeNotice = message;
}

/** The message left for App Home, once. */
export function takeHomeNotice(): string | null {
  const message = homeNotice;
  homeNotice = null;
  return message;
}
