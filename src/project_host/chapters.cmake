# Chapter stores, progress events, chapter review and proposal contexts.
