import { Link } from '@tanstack/react-router';
import { PageFrame } from '../../components/PageFrame';

/** A route whose screen is not built yet: it says so plainly instead of pretending to work. */
export function ScreenPending({ title }: { title: string }) {
  return (
    <PageFrame title={title}>
      <h1>{title}</h1>
      <p className="notice notice--info" role="status">{title} is not available yet.</p>
      <p>
        <Link to="/home" className="btn btn-link">Back to home</Link>
      </p>
    </PageFrame>
  );
}
