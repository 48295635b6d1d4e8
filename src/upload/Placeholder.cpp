// replaced by the upload module
