#pragma once
// The attribute keys, attribute types, attribute classes and category names of the filter
// engine. Their values are the platform's own texts: stored presets name them and the effects
// catalogue compares them as text.

namespace platform::imaging {

// Keys of a filter's attribute dictionary.
inline constexpr const char* kCIAttributeFilterName = "CIAttributeFilterName";
inline constexpr const char* kCIAttributeFilterDisplayName = "CIAttributeFilterDisplayName";
inline constexpr const char* kCIAttributeFilterCategories = "CIAttributeFilterCategories";
// Keys of one input's attribute dictionary.
inline constexpr const char* kCIAttributeClass = "CIAttributeClass";
inline constexpr const char* kCIAttributeType = "CIAttributeType";
inline constexpr const char* kCIAttributeDisplayName = "CIAttributeDisplayName";
inline constexpr const char* kCIAttributeDefault = "CIAttributeDefault";
inline constexpr const char* kCIAttributeIdentity = "CIAttributeIdentity";
inline constexpr const char* kCIAttributeMin = "CIAttributeMin";
inline constexpr const char* kCIAttributeMax = "CIAttributeMax";
inline constexpr const char* kCIAttributeSliderMin = "CIAttributeSliderMin";
inline constexpr const char* kCIAttributeSliderMax = "CIAttributeSliderMax";

// Attribute types.
inline constexpr const char* kCIAttributeTypeTime = "CIAttributeTypeTime";
inline constexpr const char* kCIAttributeTypeScalar = "CIAttributeTypeScalar";
inline constexpr const char* kCIAttributeTypeDistance = "CIAttributeTypeDistance";
inline constexpr const char* kCIAttributeTypeAngle = "CIAttributeTypeAngle";
inline constexpr const char* kCIAttributeTypeBoolean = "CIAttributeTypeBoolean";
inline constexpr const char* kCIAttributeTypeInteger = "CIAttributeTypeInteger";
inline constexpr const char* kCIAttributeTypeCount = "CIAttributeTypeCount";
inline constexpr const char* kCIAttributeTypePosition = "CIAttributeTypePosition";
inline constexpr const char* kCIAttributeTypeOffset = "CIAttributeTypeOffset";
inline constexpr const char* kCIAttributeTypePosition3 = "CIAttributeTypePosition3";
inline constexpr const char* kCIAttributeTypeRectangle = "CIAttributeTypeRectangle";
inline constexpr const char* kCIAttributeTypeOpaqueColor = "CIAttributeTypeOpaqueColor";
inline constexpr const char* kCIAttributeTypeGradient = "CIAttributeTypeGradient";

// Attribute classes (the class names of input values).
inline constexpr const char* kCIAttributeClassNumber = "NSNumber";
inline constexpr const char* kCIAttributeClassImage = "CIImage";
inline constexpr const char* kCIAttributeClassVector = "CIVector";
inline constexpr const char* kCIAttributeClassColor = "CIColor";
inline constexpr const char* kCIAttributeClassAffineTransform = "NSAffineTransform";
inline constexpr const char* kCIAttributeClassString = "NSString";

// Categories.
inline constexpr const char* kCICategoryDistortionEffect = "CICategoryDistortionEffect";
inline constexpr const char* kCICategoryGeometryAdjustment = "CICategoryGeometryAdjustment";
inline constexpr const char* kCICategoryCompositeOperation = "CICategoryCompositeOperation";
inline constexpr const char* kCICategoryHalftoneEffect = "CICategoryHalftoneEffect";
inline constexpr const char* kCICategoryColorAdjustment = "CICategoryColorAdjustment";
inline constexpr const char* kCICategoryColorEffect = "CICategoryColorEffect";
inline constexpr const char* kCICategoryTransition = "CICategoryTransition";
inline constexpr const char* kCICategoryTileEffect = "CICategoryTileEffect";
inline constexpr const char* kCICategoryGenerator = "CICategoryGenerator";
inline constexpr const char* kCICategoryReduction = "CICategoryReduction";
inline constexpr const char* kCICategoryGradient = "CICategoryGradient";
inline constexpr const char* kCICategoryStylize = "CICategoryStylize";
inline constexpr const char* kCICategorySharpen = "CICategorySharpen";
inline constexpr const char* kCICategoryBlur = "CICategoryBlur";
inline constexpr const char* kCICategoryVideo = "CICategoryVideo";
inline constexpr const char* kCICategoryStillImage = "CICategoryStillImage";
inline constexpr const char* kCICategoryInterlaced = "CICategoryInterlaced";
inline constexpr const char* kCICategoryNonSquarePixels = "CICategoryNonSquarePixels";
inline constexpr const char* kCICategoryHighDynamicRange = "CICategoryHighDynamicRange";
inline constexpr const char* kCICategoryBuiltIn = "CICategoryBuiltIn";

// Standard input and output keys.
inline constexpr const char* kCIInputImageKey = "inputImage";
inline constexpr const char* kCIInputBackgroundImageKey = "inputBackgroundImage";
inline constexpr const char* kCIOutputImageKey = "outputImage";

}  // namespace platform::imaging
