// Stands in for the test runner's hooks when the page harness is used by a benchmark.
const outside = () => {
  throw new Error("a test hook was used outside the test runner");
};
export const beforeAll = outside;
export const afterAll = outside;
