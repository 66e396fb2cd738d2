// Query keys of the home page, as data.
export const homeQueryKeys = {
  backendWorkerStatus: ['backend-worker-status'],
  projectLibrary: ['project-library'],
} as const;
