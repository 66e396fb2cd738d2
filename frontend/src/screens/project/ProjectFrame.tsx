import { Outlet } from '@tanstack/react-router';

/** The project route: its children choose the section it shows. */
export function ProjectFrame() {
  return <Outlet />;
}
