import { Link, type ErrorComponentProps } from '@tanstack/react-router';
import { errorTextOr } from '../shell/envelope';
import { PageFrame } from '../components/PageFrame';

/** What a route shows when it cannot load, e.g. for a search parameter outside its set. */
export function RouteErrorView({ error }: ErrorComponentProps) {
  return (
    <PageFrame title="Tal Mosk Studio">
      <h1>This page could not be opened</h1>
      <p className="notice notice--error" role="alert">{errorTextOr(error, 'Unknown error')}</p>
      <p>
        <Link to="/home" className="btn btn-link">Back to home</Link>
      </p>
    </PageFrame>
  );
}
