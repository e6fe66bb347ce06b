// Components compile to plain DOM code with their CSS in external files: the page's policy
// refuses <style> elements and style attributes written by a runtime.
export default {
  compilerOptions: { css: 'external', runes: true },
};
