// Cancel for the upload display. The page learns a job's id only from its first progress
// event; until then the record shown carries the draft's id, which names no job. A Cancel
// pressed in that window is kept and sent to the first job id the window had not seen.

export class UploadCancel {
  private readonly seen = new Set<string>();
  private placeholder: string | null = null;
  private pending = false;
  private generation = 0;

  constructor(private readonly cancel: (jobId: string) => void) {}

  /** An upload starts and shows `placeholderId` until its first event. Returns its token. */
  begin(placeholderId: string): number {
    this.placeholder = placeholderId;
    this.pending = false;
    return ++this.generation;
  }

  /** The upload of `token` ended: a Cancel still waiting has nothing left to stop. */
  end(token: number): void {
    if (token !== this.generation) return;
    this.placeholder = null;
    this.pending = false;
  }

  /** Every progress event of the window passes here. */
  observe(jobId: string): void {
    const fresh = jobId !== this.placeholder && !this.seen.has(jobId);
    this.seen.add(jobId);
    if (this.pending && fresh) {
      this.pending = false;
      this.cancel(jobId);
    }
  }

  /** The Cancel button, with the job id of the record on display. */
  request(jobId: string): void {
    if (this.placeholder !== null && jobId === this.placeholder) {
      this.pending = true;
      return;
    }
    this.cancel(jobId);
  }
}
